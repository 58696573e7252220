#pragma once

// korvadesk-probe arp INTERFACE FIRST LAST RATE: one ARP request to each address of the
// range (and one more to each that stayed silent), the answers as lines on standard
// output. argv holds the job's own arguments (after the job's name).
int RunArpJob(int argc, char** argv);
