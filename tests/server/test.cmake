# TCP port 8096 (and the server's UDP port) are fixed, so these tests never
# run beside another program's tests that use them.
set(TEST_PROPERTIES RESOURCE_LOCK port8096 TIMEOUT 120)
