// The free-form scanner: tokens of value lists and their conversion to items, with no I/O.
// (Being built.)
#pragma once
