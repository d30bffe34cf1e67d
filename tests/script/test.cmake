# The installer tests listen on UDP 127.0.0.1:7600 for the reload message;
# the lock shared by everything that uses the app's local ports covers it.
set(TEST_PROPERTIES RESOURCE_LOCK port8096 TIMEOUT 120)
