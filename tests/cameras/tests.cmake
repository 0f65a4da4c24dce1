# The camera connections against the camera simulator of tests/peers.
ws_test(camera_integration_tests ${CMAKE_CURRENT_LIST_DIR} LABEL integration TIMEOUT 300
  LINKS viewer_connections viewer_recording)
