/*
 * Builds the SMTP client with the driver and each list on first request.
 */
#include "app/SendDriver.h"

#include "smtp/NMsmtp.h"

SendDriver::SendDriver(ISendWindow& window) : Smtp1(std::make_unique<TNMSMTP>()), FWindow(window) {}

// Defined here because unique_ptr needs the complete TNMSMTP type to delete it.
SendDriver::~SendDriver() = default;

TStringList& SendDriver::EnsureAddressList() {
    if (!AddressList) AddressList = std::make_unique<TStringList>();
    return *AddressList;
}

TStringList& SendDriver::EnsureHeadingList() {
    if (!HeadingList) HeadingList = std::make_unique<TStringList>();
    return *HeadingList;
}

void SendDriver::cb_sendClick() {}

void SendDriver::cb_stopClick() {}
