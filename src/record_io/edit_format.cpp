// Field editing for output: integer and fixed-point fields, with no I/O.
// (Being built.)
#include "record_io/edit_format.h"
