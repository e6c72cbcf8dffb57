// Fuzz target: the walk over reference.xml and its leaf values.
#include <cstddef>
#include <cstdint>

#include <libxml/parser.h>

#include "installer/xml.h"

namespace {
// A no-op for libxml2's generic error callback, so that malformed inputs print nothing.
void Quiet(void *, const char *, ...) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The static's initializer runs once per process, so the parser is set up before the first
    // input only.
    static bool once = [] {
        xmlInitParser();
        xmlSetGenericErrorFunc(nullptr, Quiet);
        return true;
    }();
    (void)once;
    // XML_PARSE_NONET keeps the parser from fetching external resources; a null document means the
    // bytes did not parse.
    xmlDoc *doc = xmlReadMemory(reinterpret_cast<const char *>(data), static_cast<int>(size), "reference.xml",
                                nullptr, XML_PARSE_NONET);
    if (!doc)
        return 0;
    ReferenceSet set;
    set.TakeDocument(doc);
    xmlFreeDoc(doc);
    return 0;
}
