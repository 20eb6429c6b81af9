# Tests of the inspection tool.
