// The receipt model as compact JSON, for the page and the -preview file.
#include "receipt/receipt.hpp"

#include "core/json.hpp"
#include "core/text.hpp"

namespace tv::receipt {

namespace {

const char* kindName(BlockKind k) {
    switch (k) {
    case BlockKind::line:
        return "line";
    case BlockKind::image:
        return "image";
    case BlockKind::barcode:
        return "barcode";
    case BlockKind::code2d:
        return "code2d";
    case BlockKind::feed:
        return "feed";
    case BlockKind::cut:
        return "cut";
    case BlockKind::drawer:
        return "drawer";
    }
    return "";
}

} // namespace

std::string receiptJson(const Receipt& r) {
    Json blocks = Json::array();
    for (const Block& b : r.blocks) {
        Json j = Json::object();
        j["kind"] = kindName(b.kind);
        j["height"] = b.height;
        switch (b.kind) {
        case BlockKind::line: {
            Json runs = Json::array();
            for (const Run& run : b.runs) {
                const Style& s = run.style;
                runs.push_back(Json{{"x", run.x},
                                    {"advance", run.advance},
                                    {"text", run.text},
                                    {"font", std::string(1, s.font)},
                                    {"width", s.width},
                                    {"height", s.height},
                                    {"bold", s.bold || s.doubleStrike},
                                    {"underline", s.underline},
                                    {"inverse", s.inverse}});
            }
            j["runs"] = std::move(runs);
            break;
        }
        case BlockKind::image:
            j["x"] = b.x;
            j["width"] = b.width;
            j["scale_x"] = b.scaleX;
            j["scale_y"] = b.scaleY;
            j["bits"] = base64Encode(b.bits);
            break;
        case BlockKind::barcode:
        case BlockKind::code2d:
            j["type"] = b.type;
            j["data"] = base64Encode(b.data);
            j["align"] = b.align;
            j["left"] = b.left;
            j["area"] = b.area;
            j["module"] = b.module;
            j["placeholder"] = b.placeholder;
            if (b.kind == BlockKind::barcode)
                j["hri"] = b.hri;
            else
                j["ecc"] = b.ecc;
            if (b.type == "pdf417") {
                j["columns"] = b.columns;
                j["rows"] = b.rows;
                j["row_height"] = b.rowHeight;
                j["ecc_level"] = b.eccLevel;
                j["ecc_ratio"] = b.eccRatio;
                j["truncated"] = b.truncated;
            }
            break;
        case BlockKind::cut:
            j["partial"] = b.partial;
            break;
        case BlockKind::drawer:
            j["pin"] = b.pin;
            break;
        case BlockKind::feed:
            break;
        }
        blocks.push_back(std::move(j));
    }
    Json notes = Json::array();
    for (const auto& n : r.notes)
        notes.push_back(n);
    Json root = Json::object();
    root["paper"] = r.paper;
    root["size"] = r.size;
    root["blocks"] = std::move(blocks);
    root["notes"] = std::move(notes);
    root["unknown"] = r.unknown;
    root["stopped_at"] = r.stoppedAt;
    root["stop_reason"] = r.stopReason;
    return toJson(root);
}

} // namespace tv::receipt
