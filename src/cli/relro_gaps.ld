/* Two untouched gaps in the program's relocated read-only data, around the dynamic section and
   the global offset table: see src/cli/main.cc. Added to the linker's own script (INSERT). */
SECTIONS
{
  .tarvic.relro_gap_before : { KEEP(*(.tarvic.relro_gap_before)) }
}
INSERT AFTER .data.rel.ro;
SECTIONS
{
  .tarvic.relro_gap_after : { KEEP(*(.tarvic.relro_gap_after)) }
}
INSERT AFTER .got;
