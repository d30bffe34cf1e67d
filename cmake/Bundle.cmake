# Lays out the bundle: Contents/{MacOS,Resources,Info.plist}.

add_custom_target(bundle_info_plist ALL
  COMMAND "${CMAKE_COMMAND}"
    -DOUTPUT=${VESK_CONTENTS}/Info.plist
    -DVERSION=${VESK_BUILD_VERSION}
    -DIDENTIFIER=${VESK_BUNDLE_ID}
    -DEXECUTABLE=${VESK_EXECUTABLE}
    "-DNAME=${VESK_BUNDLE_NAME}"
    -DSHORT_VERSION=${PROJECT_VERSION}
    -P "${CMAKE_SOURCE_DIR}/cmake/WriteInfoPlist.cmake"
  COMMENT "Writing Info.plist"
  VERBATIM)

# Everything under resources/ goes into Contents/Resources as it stands; the
# server's packages are installed from its lock file, never fetched at run time.
find_program(NODE_PROGRAM node REQUIRED)
find_program(NPM_PROGRAM npm)
file(REAL_PATH "${NODE_PROGRAM}" NODE_REAL)
add_custom_target(bundle_resources ALL
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${VESK_RESOURCES}"
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${CMAKE_SOURCE_DIR}/resources" "${VESK_RESOURCES}"
  COMMAND "${CMAKE_COMMAND}" -E create_symlink "${NODE_REAL}" "${VESK_RESOURCES}/node"
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${CMAKE_SOURCE_DIR}/platform/tools" "${VESK_RESOURCES}/bin"
  COMMENT "Copying resources into the bundle"
  VERBATIM)

if(EXISTS "${CMAKE_SOURCE_DIR}/resources/app/package-lock.json")
  set(stamp "${CMAKE_BINARY_DIR}/npm-ci.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/npm"
    COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_SOURCE_DIR}/resources/app/package.json"
            "${CMAKE_SOURCE_DIR}/resources/app/package-lock.json" "${CMAKE_BINARY_DIR}/npm/"
    COMMAND "${NPM_PROGRAM}" ci --omit=dev --no-audit --no-fund --loglevel=error --prefix "${CMAKE_BINARY_DIR}/npm"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS "${CMAKE_SOURCE_DIR}/resources/app/package-lock.json" "${CMAKE_SOURCE_DIR}/resources/app/package.json"
    COMMENT "Installing the server's packages from its lock file"
    VERBATIM)
  add_custom_target(bundle_node_modules ALL
    COMMAND "${CMAKE_COMMAND}" -E copy_directory "${CMAKE_BINARY_DIR}/npm/node_modules" "${VESK_RESOURCES}/app/node_modules"
    DEPENDS "${stamp}" bundle_resources
    VERBATIM)
endif()
add_dependencies(VeskTrundle bundle_info_plist bundle_resources)
