# The release image that the in-app updater installs: the built bundle packed
# by scripts/make-release-image, named like the default image address, and
# signed beside it (".sig") when VESK_RELEASE_KEY names the private key.
# Only the key's path is kept here; the key itself stays with the publisher.
#
#   cmake --build build --target release_image

set(VESK_RELEASE_KEY "" CACHE FILEPATH "Private Ed25519 key that signs the release image")
get_filename_component(release_name "${VESK_DEFAULT_UPDATE_IMAGE}" NAME)
set(VESK_RELEASE_IMAGE "${CMAKE_BINARY_DIR}/${release_name}")

set(sign_release "")
if(VESK_RELEASE_KEY)
  # The signer runs Node, the one the bundle is built with.
  set(sign_release COMMAND "${CMAKE_COMMAND}" -E env "NODE=${NODE_PROGRAM}"
    "${CMAKE_SOURCE_DIR}/scripts/sign-release" "${VESK_RELEASE_KEY}" "${VESK_RELEASE_IMAGE}")
endif()

# An old signature beside a new image would only make every update fail, so
# it goes before packing starts.
add_custom_target(release_image
  COMMAND "${CMAKE_COMMAND}" -E rm -f "${VESK_RELEASE_IMAGE}.sig"
  COMMAND "${CMAKE_SOURCE_DIR}/scripts/make-release-image" "${VESK_APP_DIR}" "${VESK_RELEASE_IMAGE}"
  ${sign_release}
  COMMENT "Packing the release image ${release_name}"
  VERBATIM)
add_dependencies(release_image VeskTrundle bundle_runtime)
if(TARGET bundle_node_modules)
  add_dependencies(release_image bundle_node_modules)
endif()
