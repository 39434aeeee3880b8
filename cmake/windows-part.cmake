# Read by CPack as it packs the Windows release: which of the two zips this
# run makes (CPACK_ZEPHRYN_PART, "dev" for the library's, else the
# programs'), and its name.
if(CPACK_ZEPHRYN_PART STREQUAL "dev")
  set(CPACK_COMPONENTS_ALL dev)
  set(CPACK_PACKAGE_FILE_NAME zephryn-net-${CPACK_PACKAGE_VERSION}-win64-dev)
else()
  set(CPACK_COMPONENTS_ALL worker tools)
  set(CPACK_PACKAGE_FILE_NAME zephryn-sam3-worker-${CPACK_PACKAGE_VERSION}-win64)
endif()
