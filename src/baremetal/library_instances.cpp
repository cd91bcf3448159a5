// The library's headers declare these class templates as instantiated in the shared C++ library,
// which a kernel does not have: they are instantiated here instead.
#include <memory>
#include <string>

template class std::allocator<char>;
template class std::__cxx11::basic_string<char>;
