// Differences from @xterm/headless that a rule of tarvic's emulator explains. Each entry names
// the case, the kind of difference (text, cursor, attrs, altScreen, scrollback), optionally the
// rows, and the rule of ours that gives the different result. An entry that no longer matches
// any difference fails the test too, so the list stays true.
export const ALLOWED = [
  {
    case: 'coloured_listing', kind: 'attrs', rows: [10],
    rule: 'Every palette index and colour component of an extended colour is clamped to 255: ' +
          '38;5;300 gives index 255.',
  },
  {
    case: 'below_region', kind: 'cursor',
    rule: 'A line feed on a row at or below the bottom margin scrolls the scroll region up and ' +
          'leaves the cursor on its row, also when the cursor is below the region.',
  },
  {
    case: 'below_region', kind: 'text', rows: [1, 2, 3, 7, 8],
    rule: 'A line feed on a row at or below the bottom margin scrolls the scroll region up and ' +
          'leaves the cursor on its row, also when the cursor is below the region.',
  },
  {
    case: 'wrapping_lines', kind: 'text', rows: [13],
    rule: 'While a wrap is pending the cursor stays on the last column, so erasing to the end of ' +
          'the line erases that column.',
  },
  {
    case: 'alt_screen', kind: 'cursor',
    rule: 'Setting mode 1049 saves the cursor, shows a cleared alternate screen and puts the ' +
          'cursor at row 0, column 0.',
  },
  {
    case: 'alt_screen', kind: 'text', rows: [0, 1],
    rule: 'Setting mode 1049 saves the cursor, shows a cleared alternate screen and puts the ' +
          'cursor at row 0, column 0.',
  },
  {
    case: 'alt_screen', kind: 'attrs',
    rule: 'Cells made by erasing, scrolling and inserting take the pen\'s foreground and ' +
          'background colours, and nothing else of the pen.',
  },
  {
    case: 'clusters', kind: 'attrs', rows: [1],
    rule: 'A pair of regional indicators is one grapheme cluster: the flag is one cell two ' +
          'columns wide.',
  },
  {
    case: 'clusters', kind: 'text', rows: [2],
    rule: 'An emoji ZWJ sequence is one grapheme cluster, two columns wide.',
  },
  {
    case: 'clusters', kind: 'text', rows: [3],
    rule: 'A character followed by VARIATION SELECTOR-16 is shown in its emoji form, two ' +
          'columns wide.',
  },
  {
    case: 'resize_narrower', kind: 'cursor',
    rule: 'A re-wrap drops the default blanks at the end of every logical line, the cursor\'s line ' +
          'too, and the cursor stays no further right than what is left: the space after a prompt ' +
          'goes, and text typed next follows the prompt directly.',
  },
  {
    case: 'resize_narrower', kind: 'text', rows: [9],
    rule: 'A re-wrap drops the default blanks at the end of every logical line, the cursor\'s line ' +
          'too, and the cursor stays no further right than what is left: the space after a prompt ' +
          'goes, and text typed next follows the prompt directly.',
  },
  {
    case: 'resize_wider', kind: 'cursor',
    rule: 'A re-wrap drops the default blanks at the end of every logical line, the cursor\'s line ' +
          'too, and the cursor stays no further right than what is left: the space after a prompt ' +
          'goes, and text typed next follows the prompt directly.',
  },
  {
    case: 'resize_wider', kind: 'text', rows: [7],
    rule: 'A re-wrap drops the default blanks at the end of every logical line, the cursor\'s line ' +
          'too, and the cursor stays no further right than what is left: the space after a prompt ' +
          'goes, and text typed next follows the prompt directly.',
  },
  {
    case: 'resize_taller', kind: 'cursor',
    rule: 'Growing the height adds blank rows at the bottom and pulls nothing back from the ' +
          'scrollback.',
  },
  {
    case: 'resize_taller', kind: 'scrollback',
    rule: 'Growing the height adds blank rows at the bottom and pulls nothing back from the ' +
          'scrollback.',
  },
  {
    case: 'resize_taller', kind: 'text',
    rule: 'Growing the height adds blank rows at the bottom and pulls nothing back from the ' +
          'scrollback.',
  },
];
