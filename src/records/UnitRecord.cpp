#include "records/UnitRecord.h"

namespace zelk::records {

std::string DottedQuad(const Octets& octets) {
    std::string text;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        if (i > 0) text += '.';
        text += std::to_string(octets[i]);
    }
    return text;
}

std::string_view VerdictWord(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass:
            return "pass";
        case Verdict::Fail:
            return "fail";
        case Verdict::Aborted:
            return "aborted";
    }
    return "fail";
}

}  // namespace zelk::records
