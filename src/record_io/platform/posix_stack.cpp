// POSIX backend of the stack walk: the active frames of the calling thread.
// (Being built.)
