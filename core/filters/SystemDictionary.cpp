#include "filters/PortableDictionary.h"

namespace jorvalen {

// The dictionary helper client is not built yet: without it there is no dictionary.
std::unique_ptr<PortableDictionaryProvider> makeSystemDictionaryProvider() { return nullptr; }

}  // namespace jorvalen
