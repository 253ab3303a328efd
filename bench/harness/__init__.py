# Building blocks of the benchmark run: Wine, the Windows helper programs,
# the applications and their payloads, statistics and the report.
