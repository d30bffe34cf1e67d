# The end-to-end runs start the real app, whose server would take port 8096.
set(TEST_PROPERTIES RESOURCE_LOCK port8096 TIMEOUT 180)
