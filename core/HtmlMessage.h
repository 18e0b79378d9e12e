#pragma once
// The HTML form of a send's message: made ready once per send (the HTML cleaned, its pictures
// read), then filled into each message's record with that recipient's heading and merge values.

#include "core/AddressTable.h"
#include "core/HtmlBody.h"
#include "core/MergeFields.h"

#include <string>
#include <string_view>
#include <vector>

class TPostMessage;

class THtmlMessage {
public:
    // html and plain are bytes of the code page; plain is the user's own plain part, or empty for
    // one made from the HTML. folder is where the HTML's relative picture paths start. Raises
    // Exception for a local picture that cannot go (see PrepareHtmlBody).
    THtmlMessage(std::string_view html, const std::string& folder, std::string_view plain,
                 std::string_view senderAddress);

    // The texts that may hold fields, for the checks of a table's columns.
    std::vector<std::string_view> Texts() const { return {FBody.Html, FBody.Plain}; }
    const THtmlBody& Body() const { return FBody; }

    // Sets the record's plain text, HTML text and pictures for one message: heading (already
    // merged, plain text) on top where it is not blank, the fields filled from the table's row
    // where a table is given.
    void Fill(TPostMessage& mail, const std::string& heading, const TAddressTable* table, size_t row) const;
    // Whether that message's text has bytes beyond ASCII that go as they are (not
    // quoted-printable): its envelope then declares 8-bit text.
    bool EightBitBody(const std::string& heading, const TAddressTable* table, size_t row) const;

private:
    // The plain and HTML texts of one message.
    std::pair<std::string, std::string> Texts(const std::string& heading, const TAddressTable* table, size_t row) const;

    THtmlBody FBody;
    TMergeText FHtml, FPlain;
};

// A record made plain text again: no HTML text, no pictures.
void ClearHtml(TPostMessage& mail);
