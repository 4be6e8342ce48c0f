#include "tools/rkgadget/forms.h"

#include <gtest/gtest.h>

#include <set>

#include "sim/sim_ids.h"

namespace {

using rkgadget::GadgetOfForm;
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
        if (c.form != Form::kLimited) {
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
}

TEST(GadgetForms, FormsNotServedGiveNothing) {
    const rksim::Settings s = rksim::DefaultSettings();
    for (const Form form : {Form::kUnplugged, Form::kHid, Form::kMtp}) {
        EXPECT_FALSE(GadgetOfForm(s, form).has_value()) << rksim::FormName(form);
    }
}

}  // namespace
