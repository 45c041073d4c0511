# Read by cpack before it packages anything (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_QUORVANTIS_DEV_BUILD)
  message(FATAL_ERROR
    "This build folder is a development build (ZELMOR_DEV_BUILD=ON), which holds the test "
    "hooks: package a release build instead (cmake --preset release).")
endif()
