#include "engine/formats/xlsx/XlsxPackage.h"

#include "engine/formats/FormatError.h"
#include "engine/formats/xml/XmlReader.h"

namespace sheetrun::engine {

namespace {

class tRelsHandler final : public tXmlHandler {
public:
    tRelsHandler(std::string_view source, std::vector<tRelationship>& rels)
        : Source_(source), Rels_(rels) {}

    void Start(std::string_view name, const tXmlAttributes& a) override {
        if (name != "Relationship") {
            return;
        }
        const char* id = a.Find("Id");
        const char* type = a.Find("Type");
        const char* target = a.Find("Target");
        if (!id || !type || !target) {
            return;
        }
        tRelationship rel;
        rel.Id = id;
        rel.Type = type;
        const char* mode = a.Find("TargetMode");
        rel.External = mode && std::string_view(mode) == "External";
        rel.Target = rel.External ? std::string(target) : ResolvePartName(Source_, target);
        Rels_.push_back(std::move(rel));
    }
    void End(std::string_view) override {}

private:
    std::string_view Source_;
    std::vector<tRelationship>& Rels_;
};

} // namespace

bool IsRelType(const tRelationship& rel, std::string_view kind) {
    const std::string_view type = rel.Type;
    return type.size() > kind.size() && type.substr(type.size() - kind.size()) == kind &&
           type[type.size() - kind.size() - 1] == '/';
}

std::string RelsPartOf(std::string_view part) {
    const auto slash = part.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
    const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
    return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

std::vector<tRelationship> ReadRelationships(const tZipArchive& zip, std::string_view part) {
    std::vector<tRelationship> rels;
    const std::string relsPart = RelsPartOf(part);
    if (const tZipEntry* e = zip.Find(relsPart)) {
        tRelsHandler handler(part, rels);
        ParseXml(zip.Read(*e), handler, relsPart);
    }
    return rels;
}

std::string ResolvePartName(std::string_view sourcePart, std::string_view target) {
    std::vector<std::string> segments;
    if (!target.empty() && target.front() == '/') {
        target.remove_prefix(1);
    } else {
        std::string_view folder = sourcePart;
        const auto slash = folder.rfind('/');
        folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
        while (!folder.empty()) {
            const auto s = folder.find('/');
            segments.emplace_back(folder.substr(0, s));
            folder = s == std::string_view::npos ? std::string_view() : folder.substr(s + 1);
        }
    }
    while (!target.empty()) {
        const auto s = target.find('/');
        const std::string_view seg = target.substr(0, s);
        target = s == std::string_view::npos ? std::string_view() : target.substr(s + 1);
        if (seg == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!seg.empty() && seg != ".") {
            segments.emplace_back(seg);
        }
    }
    std::string name;
    for (const auto& seg : segments) {
        if (!name.empty()) {
            name += '/';
        }
        name += seg;
    }
    return name;
}

std::string ReadPart(const tZipArchive& zip, std::string_view part) {
    const tZipEntry* e = zip.Find(part);
    if (!e) {
        throw tFormatError("package part " + std::string(part) + " is missing");
    }
    return zip.Read(*e);
}

} // namespace sheetrun::engine
