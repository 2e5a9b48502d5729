// The shared library is assembled from the components' static libraries; this unit only
// gives it a symbol of its own so that a host can tell which build it loaded.
extern "C" const char* Lumivox_Version()
{
    return "0.1.0";
}
