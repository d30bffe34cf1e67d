# Every test here takes ports of its own; the real app they start listens on
# one it is given.
set(TEST_PROPERTIES TIMEOUT 120)
