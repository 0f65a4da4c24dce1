# The NAT tests: against real STUN servers (stund) and, with the real Ovrac and the simulated
# P2Pd server and camera, through two nftables masquerade routers, in namespaces the tests make.
ws_test(nat_tests ${CMAKE_CURRENT_LIST_DIR} LABEL interop TIMEOUT 300 LINKS p2pclient)
