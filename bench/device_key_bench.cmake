# The device key's signer, beside OpenSSL's own ECDSA P-256 sign time on this machine.
if(NOT TARGET vl_store)
  return()
endif()
target_link_libraries(device_key_bench PRIVATE vl_store vl_bridge vlcore vl_testing)
