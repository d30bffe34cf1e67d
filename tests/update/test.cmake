# The end-to-end runs start the real app, on a server port of their own.
set(TEST_PROPERTIES TIMEOUT 180)
