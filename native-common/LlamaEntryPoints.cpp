/*
 * Binds the entry points of the given groups in list order, stopping at the first one the library
 * does not export and returning its name.
 */
#include "LlamaEntryPoints.h"

namespace jorvalen::native {

const char* bindEntryPoints(const DynamicLibrary& library, LlamaFunctions& functions, unsigned groups) {
#define JORVALEN_ENTRY_POINT_BIND(member, function, entryGroups) \
    if ((groups & (entryGroups)) != 0 && !library.bind(functions.member, #function)) return #function;
    JORVALEN_LLAMA_ENTRY_POINTS(JORVALEN_ENTRY_POINT_BIND)
#undef JORVALEN_ENTRY_POINT_BIND
    return nullptr;
}

}  // namespace jorvalen::native
