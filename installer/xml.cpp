#include "installer/xml.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

namespace {

const char kReferenceFile[] = "reference.xml";

bool NameIs(const xmlNode *node, const char *name)
{
    return node->type == XML_ELEMENT_NODE && node->name &&
           std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

std::wstring Widen(const xmlChar *text)
{
    std::wstring out;
    if (text)
        for (const xmlChar *p = text; *p; ++p)
            out.push_back(static_cast<wchar_t>(*p));
    return out;
}

const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// An app path is taken only from a CDATA section that is the element's first
// child; anything else leaves it as it was.
void TakeAppPath(const xmlNode *element, std::wstring &field)
{
    const xmlNode *first = element->children;
    if (first && first->type == XML_CDATA_SECTION_NODE)
        field = Widen(first->content);
}

ReferenceDevice TakeDevice(const xmlNode *device)
{
    ReferenceDevice d;
    struct Leaf {
        const char *name;
        std::wstring ReferenceDevice::*field;
    };
    static const Leaf leaves[] = {
        {"type", &ReferenceDevice::type},         {"device_id", &ReferenceDevice::device_id},
        {"model", &ReferenceDevice::model},       {"firmware", &ReferenceDevice::firmware},
        {"bios", &ReferenceDevice::bios},         {"boot", &ReferenceDevice::boot},
        {"duration", &ReferenceDevice::duration},
    };
    for (const xmlNode *c = device->children; c; c = c->next)
        for (const Leaf &leaf : leaves)
            if (NameIs(c, leaf.name)) {
                d.*leaf.field = GetXmlValueAttribute(c, "value");
                if (leaf.field == &ReferenceDevice::bios && d.bios.empty())
                    d.bios_item_flag = 0;
            }
    return d;
}

struct DocFree {
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};

// libxml2 hands back a node or attribute without its name or text when an
// allocation inside it fails; such a document must not be saved.
bool Whole(const xmlNode *e) { return e && e->name; }
bool Whole(const xmlAttr *a) { return a && a->name && a->children && a->children->content; }

int AppendText(void *context, const char *buffer, int len)
{
    try {
        static_cast<std::string *>(context)->append(buffer, static_cast<size_t>(len));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return len;
}

// The document as text; false when any part of it could not be written.
bool Serialize(xmlDoc *doc, std::string &text)
{
    xmlOutputBuffer *out = xmlOutputBufferCreateIO(AppendText, nullptr, &text, nullptr);
    return out && xmlSaveFormatFileTo(out, doc, nullptr, 1) >= 0;
}

} // namespace

std::string NarrowText(const std::wstring &text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text)
        out.push_back(static_cast<char>(static_cast<unsigned char>(c & 0xFF)));
    return out;
}

std::wstring GetXmlValueAttribute(const xmlNode *element, const char *name)
{
    std::wstring result;
    for (const xmlAttr *a = element->properties; a; a = a->next) {
        if (a->type != XML_ATTRIBUTE_NODE || !a->name ||
            std::strcmp(reinterpret_cast<const char *>(a->name), name) != 0)
            continue;
        xmlChar *value = xmlNodeListGetString(element->doc, a->children, 1);
        result = Widen(value);
        xmlFree(value);
    }
    return result;
}

void ReferenceSet::TakeDocument(const xmlDoc *doc)
{
    // Every node of the level the walk is on is examined, the first child of
    // the root included: in a file written on one line that is the first
    // element, not the whitespace before it.
    for (const xmlNode *n = doc->children; n;) {
        if (NameIs(n, "norsa_fchba_reference")) {
            n = n->children; // the walk goes down and stays there
            continue;
        }
        if (NameIs(n, "discovery_app_path"))
            TakeAppPath(n, discovery_app_path);
        else if (NameIs(n, "installer_app_path"))
            TakeAppPath(n, installer_app_path);
        else if (NameIs(n, "devices"))
            for (const xmlNode *c = n->children; c; c = c->next)
                if (NameIs(c, "device"))
                    devices.push_back(TakeDevice(c));
        n = n->next;
    }
}

bool ReferenceSet::Load()
{
    struct stat st;
    if (::stat(kReferenceFile, &st) != 0)
        return false;
    xmlInitParser();
    // Default parsing (whitespace text nodes stay); no network access.
    std::unique_ptr<xmlDoc, DocFree> doc(xmlReadFile(kReferenceFile, nullptr, XML_PARSE_NONET));
    if (!doc) {
        xmlCleanupParser();
        return false;
    }
    TakeDocument(doc.get());
    doc.reset();
    xmlCleanupParser();
    return true;
}

bool WriteDiscoveryXml(const DiscoverySet &data, const std::string &path)
{
    std::unique_ptr<xmlDoc, DocFree> doc(xmlNewDoc(nullptr));
    if (!doc)
        return false;
    xmlNode *root = xmlNewNode(nullptr, X("kz_rom_discovery"));
    if (!root)
        return false;
    xmlDocSetRootElement(doc.get(), root);
    bool built = Whole(root) && Whole(xmlNewProp(root, X("version"), X("2.0.0.0")));

    auto leaf = [&built](xmlNode *parent, const char *name, const std::wstring &value) {
        xmlNode *e = xmlNewChild(parent, nullptr, X(name), nullptr);
        if (!Whole(e) || !Whole(xmlNewProp(e, X("value"), X(NarrowText(value).c_str()))))
            built = false;
    };
    auto branch = [&built](xmlNode *parent, const char *name) {
        xmlNode *e = parent ? xmlNewChild(parent, nullptr, X(name), nullptr) : nullptr;
        if (!Whole(e))
            built = false;
        return e;
    };

    struct Leaf {
        const char *name;
        const std::wstring *value;
    };
    auto leaves = [&leaf](xmlNode *parent, std::initializer_list<Leaf> list) {
        for (const Leaf &l : list)
            leaf(parent, l.name, *l.value);
    };

    leaves(root, {{"type", &data.type},
                  {"alt_name", &data.alt_name},
                  {"version", &data.version},
                  {"takes_effect", &data.takes_effect}});
    xmlNode *devices = branch(root, "devices");
    for (const DeviceRecord &r : data.devices) {
        xmlNode *device = branch(devices, "device");
        if (!device)
            break;
        leaves(device, {{"device_id", &r.device_id},
                        {"product_id", &r.product_id},
                        {"busnumber", &r.busnumber},
                        {"funcnumber", &r.funcnumber}});
        for (const FwItem &it : r.fw_items) {
            xmlNode *item = branch(device, "fw_item");
            if (!item)
                break;
            leaves(item, {{"type", &it.type},
                          {"firmware_id", &it.firmware_id},
                          {"version", &it.version},
                          {"active_version", &it.active_version},
                          {"action", &it.action},
                          {"duration", &it.duration},
                          {"message", &it.message},
                          {"shared", &it.shared}});
        }
    }
    if (!built)
        return false;
    // A failed save is reported: the caller must not say "done." over a
    // missing or stale file. The whole text is made before the file is touched.
    std::string text;
    return Serialize(doc.get(), text) && ReplaceFile(path, text);
}

bool ReplaceFile(const std::string &path, const std::string &bytes)
{
    if (path.empty())
        return false;
    // A new private file beside the target, written whole and renamed over
    // it: a failure leaves the old file (or none) and never a cut one, and a
    // link at the path is replaced, not followed.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}
