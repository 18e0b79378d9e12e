/*
 * Turns a prepared HTML body into the text and pictures of one recipient's message. The
 * constructor cleans and parses both forms once. Fill and EightBitBody then both go through the
 * private Texts, which merges a table row and puts the heading on top, so what is checked for
 * 8-bit bytes is what is filled in.
 */
#include "core/HtmlMessage.h"

#include "core/LineRules.h"
#include "smtp/NMsmtp.h"
#include "smtp/TextEncoding.h"

namespace {

THtmlBody Prepared(std::string_view html, const std::string& folder, std::string_view plain,
                   std::string_view senderAddress) {
    THtmlBody body = PrepareHtmlBody(html, folder, senderAddress);
    // A plain part of nothing but blanks counts as none, and the one derived from the HTML stays.
    if (!IsBlank(plain)) body.Plain = std::string(plain);
    return body;
}

} // namespace

// FHtml and FPlain are parsed from FBody, so FBody must stay declared before them.
THtmlMessage::THtmlMessage(std::string_view html, const std::string& folder, std::string_view plain,
                           std::string_view senderAddress)
    : FBody(Prepared(html, folder, plain, senderAddress)), FHtml(FBody.Html), FPlain(FBody.Plain) {}

std::pair<std::string, std::string> THtmlMessage::Texts(const std::string& heading, const TAddressTable* table,
                                                        size_t row) const {
    std::string plain = table && FPlain.HasFields() ? FPlain.Merge(*table, row, TMergePlace::Body) : FBody.Plain;
    std::string html = table && FHtml.HasFields() ? FHtml.Merge(*table, row, TMergePlace::Html) : FBody.Html;
    if (!IsBlank(heading)) {
        // The heading joins after the merge, so braces in it are not read as fields.
        plain = heading + "\r\n\r\n" + plain;
        html = HtmlWithHeading(html, heading);
    }
    return {std::move(plain), std::move(html)};
}

void THtmlMessage::Fill(TPostMessage& mail, const std::string& heading, const TAddressTable* table,
                        size_t row) const {
    auto [plain, html] = Texts(heading, table, row);
    // The record may still hold the previous recipient's texts, so they are cleared before Add.
    mail.Body().Clear();
    mail.Body().Add(std::move(plain));
    mail.HtmlBody().Clear();
    mail.HtmlBody().Add(std::move(html));
    // Copies of the same bytes: each picture is encoded once for the whole send.
    mail.Pictures = FBody.Pictures;
}

bool THtmlMessage::EightBitBody(const std::string& heading, const TAddressTable* table, size_t row) const {
    const auto [plain, html] = Texts(heading, table, row);
    return TextEncodingOf({plain}) == TTextEncoding::EightBit || TextEncodingOf({html}) == TTextEncoding::EightBit;
}

void ClearHtml(TPostMessage& mail) {
    mail.HtmlBody().Clear();
    mail.Pictures.clear();
}
