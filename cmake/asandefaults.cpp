// Default options of the AddressSanitizer builds' programs.
//
// intercept_tls_get_addr=0: the runtime of our compiler decides that a dynamic TLS block
// carries the header of a glibc older than 2.25 whenever the block happens to start at that
// header's size past a page boundary, and then reads a bogus range out of it. A thread with
// such a block (Mesa's drivers make them) crashes the leak checker's tracer at exit
// ("Tracer caught signal 11"), failing a test whose body passed. Without the interception
// dynamic TLS is not scanned for pointers, which is all the option gives up.
extern "C" const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}

// The embedded interpreter (loaded by the C# exports' companion library) and the modules it
// loads (numpy, and the crypto library its start-up pulls in) keep their objects until the
// process ends and are not built with the sanitizers: their allocations are not leaks of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpython3.11.so\n"
           "leak:_multiarray_umath\n"
           "leak:libcrypto.so\n"
           // The HDF5 library leaks an object header it fails to decode while a damaged file's
           // group or data set is opened; the reader closes every identifier it is given.
           "leak:libhdf5_serial.so\n"
           // When the H.264 encoder refuses its settings (an odd width or height) it frees its
           // encoder but not the copies of its parameter strings it made on opening; the codec
           // context that asked for it is freed by us, so nothing of ours holds them.
           "leak:libx264.so\n"
           // The CAD library that reads STEP files (in the import's child process) builds its
           // translation tables once per process and keeps them to the end; the same 138
           // blocks whatever the file, none of them reachable from our code.
           "leak:libTKernel.so\n"
           "leak:libTKXSBase.so\n"
           "leak:libTKSTEP.so\n"
           // The speech decoder's phone-loop searches keep the segment list of the last
           // hypothesis each built, and freeing the decoder (ps_free) does not release it. The
           // list belongs to the search and the library has no call that frees it; the library
           // is built without frame pointers, so its allocator's frame is all a report shows.
           "leak:libsphinxbase.so\n";
}
