/*
 * Builds the message record and the SMTP client with the objects they own, and hands the
 * assembling of a message to FAssembly.
 */
#include "smtp/NMsmtp.h"


// All six lists are created here because the accessors dereference them without a null check.
TPostMessage::TPostMessage()
    : FToAddress(std::make_unique<TStringList>()), FToCarbonCopy(std::make_unique<TStringList>()),
      FToBlindCarbonCopy(std::make_unique<TStringList>()), FBody(std::make_unique<TStringList>()),
      FAttachments(std::make_unique<TStringList>()), FHtmlBody(std::make_unique<TStringList>()) {}

TPostMessage::~TPostMessage() = default;

TNMSMTP::TNMSMTP(TComponent* AOwner)
    : TPowersock(AOwner), PostMessage(std::make_unique<TPostMessage>()), FinalHeader(std::make_unique<TExStringList>()),
      BodyStream(std::make_unique<TMemoryStream>()) {
    Port = 25;
}

TNMSMTP::~TNMSMTP() = default;

void TNMSMTP::AssembleMail() {
    // SendAttachments appends its parts to this same BodyStream, under this same Boundary.
    FAssembly.Assemble(TMessageAssembly::Describe(*PostMessage, SubType, Charset, EncodeType), *FinalHeader,
                       *BodyStream, Boundary);
}
