# The dialog tests drive widgets with Qt's test library.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(gui_tests PRIVATE Qt6::Test)
