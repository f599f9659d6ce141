file(SIZE ${IMAGE} sz)
if(NOT sz EQUAL ${SIZE})
  message(FATAL_ERROR "${IMAGE} is ${sz} bytes, expected ${SIZE}")
endif()
