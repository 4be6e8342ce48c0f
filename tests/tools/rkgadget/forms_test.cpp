#include "tools/rkgadget/forms.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/linux/usb_hid_descriptor.h"

#include "sim/sim_ids.h"

namespace {

using rkgadget::GadgetOfForm;
using rkgadget::HidReportDescriptor;
using rkgadget::Service;
using rksim::Form;

TEST(GadgetForms, EachServedFormHasItsIdsItsInterfaceAndABusOfItsOwn) {
    rksim::Settings s = rksim::DefaultSettings();
    s.serial = "0123456789AB";
    struct Case {
        Form form;
        std::uint16_t vendor;
        std::uint16_t product;
        std::uint8_t interfaceClass;
        Service service;
        bool serial;
    };
    const Case cases[] = {
        {Form::kHostlink, rksim::ids::kVendorId, rksim::ids::kProductId, 0x08, Service::kBulkOnly,
         true},
        {Form::kLimited, rksim::ids::kVendorId, rksim::ids::kProductId, 0x08, Service::kBulkOnly,
         true},
        {Form::kUpdater, rksim::ids::kVendorId, rksim::ids::kUpdaterProductId, 0x08,
         Service::kBulkOnly, true},
        {Form::kRecovery, rksim::ids::kRecoveryVendorId, rksim::ids::kRecoveryProductId, 0xFF,
         Service::kBootRom, false},
        {Form::kHid, rksim::ids::kRecoveryVendorId, rksim::ids::kHidProductIds[0], 0x08,
         Service::kHid, false},
    };
    std::set<unsigned> buses;
    std::set<std::string> names;
    for (const Case& c : cases) {
        SCOPED_TRACE(rksim::FormName(c.form));
        const auto g = GadgetOfForm(s, c.form);
        ASSERT_TRUE(g.has_value());
        EXPECT_EQ(g->ids.vendorId, c.vendor);
        EXPECT_EQ(g->ids.productId, c.product);
        EXPECT_EQ(g->interface.interfaceClass, c.interfaceClass);
        EXPECT_EQ(g->service, c.service);
        EXPECT_EQ(g->ids.serial, c.serial ? s.serial : "");
        EXPECT_LT(g->bus, 3U);
        if (c.form != Form::kLimited && c.form != Form::kHid) {
            buses.insert(g->bus);
            names.insert(g->name);
        }
    }
    // A form change is another device: another gadget, on another bus.
    EXPECT_EQ(buses.size(), 3U);
    EXPECT_EQ(names.size(), 3U);
    // The updater firmware answers INQUIRY with its own texts; USB strings follow them.
    EXPECT_EQ(GadgetOfForm(s, Form::kUpdater)->ids.product, s.updaterProduct);
    EXPECT_EQ(GadgetOfForm(s, Form::kHostlink)->ids.product, s.inquiryProduct);
    // The boot ROM is one device whichever of its two forms the chip has.
    EXPECT_EQ(GadgetOfForm(s, Form::kHid)->bus, GadgetOfForm(s, Form::kRecovery)->bus);
}

// The descriptor the gadget serves, read by the Linux host's own parser: the host must find
// the player's report lengths in it (the id byte included), whatever lengths it is set to.
TEST(GadgetForms, TheHidDescriptorGivesTheHostThePlayersReportLengths) {
    rksim::Settings s = rksim::DefaultSettings();
    const std::uint16_t lengths[][2] = {{65, 65}, {1025, 65}, {2, 2}, {4096, 300}};
    for (const auto& l : lengths) {
        SCOPED_TRACE(std::to_string(l[0]) + "/" + std::to_string(l[1]));
        s.hidOutputReportLength = l[0];
        s.hidInputReportLength = l[1];
        const auto layout = rk::linuxusb::ParseHidReportDescriptor(HidReportDescriptor(s));
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->OutputReportLength(), l[0]);
        EXPECT_EQ(layout->InputReportLength(), l[1]);
        EXPECT_EQ(layout->OutputWriteLength(1), l[0]);
        EXPECT_EQ(layout->OutputWriteLength(2), l[0]);
    }
    s.hidOutputReportLength = 1;  // no room for a byte after the id
    EXPECT_TRUE(HidReportDescriptor(s).empty());
    s.hidOutputReportLength = 4097;
    EXPECT_TRUE(HidReportDescriptor(s).empty());
}

TEST(GadgetForms, FormsNotServedGiveNothing) {
    const rksim::Settings s = rksim::DefaultSettings();
    for (const Form form : {Form::kUnplugged}) {
        EXPECT_FALSE(GadgetOfForm(s, form).has_value()) << rksim::FormName(form);
    }
}

}  // namespace
