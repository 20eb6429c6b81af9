# Tests of strided and direct reads, and of writes in pieces.
