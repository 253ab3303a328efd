# The three benchmarks: start-up (B1), memory (B2), packer (B3).
