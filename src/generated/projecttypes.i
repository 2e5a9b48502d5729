// A project's element type and channel count. Scripts get their enumerators as the module's
// integer constants (published with the others), so the Python module leaves them out here.
#ifdef SWIGPYTHON
%ignore ProjectIO::UINT8;
%ignore ProjectIO::UINT16;
%ignore ProjectIO::UINT32;
%ignore ProjectIO::HALF_FLOAT;
%ignore ProjectIO::FLOAT;
%ignore ProjectIO::SingleChannel;
%ignore ProjectIO::TwoChannels;
%ignore ProjectIO::ThreeChannels;
%ignore ProjectIO::FourChannels;
#endif
namespace ProjectIO {
enum DataType { UINT8 = 0, UINT16 = 1, UINT32 = 2, HALF_FLOAT = 3, FLOAT = 4 };
enum Channels { SingleChannel = 1, TwoChannels = 2, ThreeChannels = 3, FourChannels = 4 };
}
