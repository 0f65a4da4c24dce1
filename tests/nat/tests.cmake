# The NAT test against real STUN servers (stund) in namespaces the test makes itself, with a
# masquerading router made with nftables.
ws_test(nat_tests ${CMAKE_CURRENT_LIST_DIR} LABEL interop TIMEOUT 300 LINKS p2pclient)
