# The threads of cameras reached through Ovrac, against a simulated Ovrac and ffmpeg.
ws_test(qx_integration_tests ${CMAKE_CURRENT_LIST_DIR} LABEL integration TIMEOUT 300
  LINKS viewer_connections viewer_recording)
