// The library holds only resources; this keeps it a library the linker takes as it is.
namespace vl::app {
int symbolsLibrary() { return 0; }
}  // namespace vl::app
