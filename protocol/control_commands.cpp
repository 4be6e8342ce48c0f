/*
 * Builds the reset and store initialisation commands, none of which carries a data phase or
 * expects a response. StartCdb zeroes the block and sets the first two bytes, so any parameter is
 * written after it and only when it succeeded.
 */
#include "protocol/control_commands.h"

CRkChipReset::CRkChipReset(std::string_view objName) : CRkDdiApi(kVendorCdbLength, 0, objName) {}

RkResult CRkChipReset::BuildCdb() {
    return StartCdb(kVendorWrite, 0x31);
}

CRkResetToRecovery::CRkResetToRecovery(std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, 0, objName) {}

RkResult CRkResetToRecovery::BuildCdb() {
    return StartCdb(kVendorWrite, 0x42);
}

CRkResetToUpdater::CRkResetToUpdater(std::uint32_t parameter, std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, 0, objName), m_parameter(parameter) {}

RkResult CRkResetToUpdater::BuildCdb() {
    const RkResult rc = StartCdb(kVendorWrite, 0x44);
    // The parameter fills bytes 2 to 5, highest byte first: 0x01020304 is sent as 01 02 03 04.
    return rc == RKERR_SUCCESS ? m_pCdb->WriteUInt32BE(m_parameter, 2) : rc;
}

CRkInitializeJanus::CRkInitializeJanus(std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, 0, objName) {
    m_timeout = kLongTimeoutSeconds;
}

RkResult CRkInitializeJanus::BuildCdb() {
    return StartCdb(kVendorWrite, 0x41);
}

CRkInitializeDataStore::CRkInitializeDataStore(std::uint8_t storeNumber, std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, 0, objName), m_storeNumber(storeNumber) {
    m_timeout = kLongTimeoutSeconds;
}

RkResult CRkInitializeDataStore::BuildCdb() {
    const RkResult rc = StartCdb(kVendorWrite, 0x43);
    if (rc == RKERR_SUCCESS) {
        // The store number is passed on unchecked, as any byte value.
        m_pCdb->Data()[2] = m_storeNumber;
    }
    return rc;
}
