// Field editing for output: integer and fixed-point fields, with no I/O.
// (Being built.)
#pragma once
