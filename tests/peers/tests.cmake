# Self-tests of the simulated peers.
add_test(NAME camera_sim_self_test
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/camera_sim.py --self-test)
set_tests_properties(camera_sim_self_test PROPERTIES LABELS integration TIMEOUT 120)
