# These tests run the built app, which starts its server on the fixed ports.
set(TEST_PROPERTIES RESOURCE_LOCK port8096 TIMEOUT 120)
