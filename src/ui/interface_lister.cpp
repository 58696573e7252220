#include "ui/discovery/interface_lister.h"

#include "discovery/local_interfaces.h"

InterfaceLister SystemInterfaces() {
    return [] {
        LocalInterfaceList list;
        ListLocalAddresses(list);
        return list;
    };
}
