#include "viewer/shell/gui/CViewerElement.h"

CViewerElement::CViewerElement(int channel, QWidget* parent) : QWidget(parent), channel_(channel) {}
