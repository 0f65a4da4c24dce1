/*
 * Runs the application object; InitInstance's result becomes the exit code.
 */
#include "viewer/shell/gui/WardenscopeApp.h"

int main(int argc, char** argv) {
    WardenscopeApp app;
    return app.InitInstance(argc, argv);
}
