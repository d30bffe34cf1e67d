# These tests run the built app, each on a server port of its own.
set(TEST_PROPERTIES TIMEOUT 120)
