// One receipt's whole road with the real Fennick library: exchange file ->
// TERVANOBRADA -> Exec -> answer file, with the rows the device stores.
#include <fstream>
#include <sstream>

#include "core/listing.h"
#include "sim_fixture.h"
#include "store/exchange.h"

namespace tervan::simtest {
namespace {

namespace fs = std::filesystem;

class Road : public SimDevice {
protected:
    void SetUp() override {
        SimDevice::SetUp();
        root_ = dir_ / "exchange";
        for (const char* sub : {"", "Odgovor", "Temp", "Arhiva"}) fs::create_directories(root_ / sub);
        prevApp_ = SysApp();
        auto app = TType::New();
        app->Set("PosPath", root_.string());
        app->Set("PosUCSet", "OEM");
        SetSysApp(app);
    }
    void TearDown() override {
        SetSysApp(prevApp_);
        SimDevice::TearDown();
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path root_;
    std::shared_ptr<TType> prevApp_;
};

TEST_F(Road, OneReceiptFromFileToAnswer) {
    std::ofstream(root_ / "PF0001.DAT", std::ios::binary) << "INF;Kasa 1\r\n"
                                                             "PRO;100;Hleb;2;2;45.5\r\n"
                                                             "PRO;200;Mleko;1;1;120\r\n"
                                                             "UPL;211;0;0\r\n";
    std::vector<DirEntry> rows = ListFolder(root_.string(), "P*.DAT");
    ASSERT_EQ(rows.size(), 1u);
    TERVANOBRADA(*device_, rows);

    EXPECT_EQ(Read(root_ / "Odgovor" / "VF0001.DAT"), "PFI;T;1");
    EXPECT_FALSE(fs::exists(root_ / "PF0001.DAT"));
    EXPECT_EQ(Get("select cast(file_content as text) from file_out;").Str(), "PFI;T;1");

    EXPECT_EQ(Column("select broj||'|'||trs_id||'|'||iznos||'|'||napomena from racun;"),
              std::vector<std::string>{"1|1|211.0|T;1"});
    EXPECT_EQ(Column("select stav||'|'||fp_plu||'|'||fp_cena||'|'||napomena from racun_stav order by stav;"),
              (std::vector<std::string>{"1|2|45.5|FpPluAdd = OK Prodaja = OK", "2|3|120.0|FpPluAdd = OK Prodaja = OK"}));
    EXPECT_EQ(Column("select plu||'|'||sifra||'|'||trim(naziv) from artikli order by plu;"),
              (std::vector<std::string>{"2|100|Hleb", "3|200|Mleko"}));
    EXPECT_TRUE(boxes_->Boxes().empty());
}

}  // namespace
}  // namespace tervan::simtest
