# Self-tests of the simulated peers.
add_test(NAME camera_sim_self_test
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/camera_sim.py --self-test)
set_tests_properties(camera_sim_self_test PROPERTIES LABELS integration TIMEOUT 120)
add_test(NAME p2p_camera_sim_self_test
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/p2p_camera_sim.py --self-test)
set_tests_properties(p2p_camera_sim_self_test PROPERTIES LABELS integration TIMEOUT 60)
