// Nothing of its own: the target exists to build the precompiled Qt
// headers (precompiled_headers.cmake).
