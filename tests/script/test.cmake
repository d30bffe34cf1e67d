# The installer tests hear the reload message on a free port of their own,
# so they need no lock on the app's fixed ports.
set(TEST_PROPERTIES TIMEOUT 120)
