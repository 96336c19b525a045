// What a linked table stored in an output file may connect to. An output
// from elsewhere is data, not code: its connect strings name a data source
// configured on the reader's machine and carry the reader's credentials for
// it, nothing else. A DRIVER, a FILEDSN, a SAVEFILE, an attribute smuggled
// inside another's value or any other attribute a file could use to load a
// library, reach a server of its choosing or write a file is refused before
// any connection is made; the whole string each driver is then sent is
// checked again when it connects (odbc::ConnectForm::Link).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ovd::engine {

// Why the linked table `table` may not connect with linkConnect ("ODBC;..."
// as stored), in words that name the table and the attribute; nothing when
// it may. `configured` answers whether a data source name is configured on
// this machine (odbc.ini, user or system).
std::optional<std::string> linkConnectRefusal(const std::string& table, const std::string& linkConnect,
                                              const std::function<bool(const std::string& dsn)>& configured);

}  // namespace ovd::engine
