# The synthetic application generator's parts: layout and contents.
