// The widget's own styles, inside its shadow root so that the page's styles do not reach it.

export const Z = {
    markers: 999996,
    highlights: 999997,
    popovers: 999998,
    launcher: 999999,
    notifications: 1000000,
} as const;

export const AMBER = "#FAB005";

export const SHADOW_CSS = `
:host { all: initial; }
#tarvic-shadow-mount {
  color-scheme: dark;
  --bg: #1a1b1e; --bg2: #25262b; --bg3: #2c2e33; --border: #373a40; --text: #e9ecef; --dim: #909296;
  --primary: #15aabf; --primary-strong: #0c8599; --red: #fa5252; --green: #40c057; --blue: #4dabf7;
  font: 13px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; color: var(--text);
}
* { box-sizing: border-box; }
button { font: inherit; color: inherit; cursor: pointer; }
button:disabled { cursor: default; opacity: .5; }
.card { background: var(--bg); border: 1px solid var(--border); border-radius: 8px;
  box-shadow: 0 8px 28px rgba(0,0,0,.45); color: var(--text); }
.btn { background: var(--bg3); border: 1px solid var(--border); border-radius: 6px; padding: 4px 10px; }
.btn:hover:not(:disabled) { background: #34363c; }
.btn.primary { background: var(--primary); border-color: var(--primary); color: #fff; }
.btn.primary:hover:not(:disabled) { background: var(--primary-strong); }
.icon-btn { background: none; border: 0; border-radius: 4px; padding: 2px 6px; color: var(--dim); }
.icon-btn:hover:not(:disabled) { background: var(--bg3); color: var(--text); }
.dim { color: var(--dim); }
.small { font-size: 11px; }
.row { display: flex; align-items: center; gap: 6px; }
.grow { flex: 1; min-width: 0; }
.ellipsis { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.pre { white-space: pre-wrap; word-break: break-word; }
textarea, input[type=text] { width: 100%; background: var(--bg2); color: var(--text); border: 1px solid var(--border);
  border-radius: 6px; padding: 6px 8px; font: inherit; line-height: 18px; resize: none; }
textarea:focus, input[type=text]:focus { outline: 1px solid var(--primary); border-color: var(--primary); }
.mono { font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; font-size: 12px; }
.quote { border-left: 3px solid ${AMBER}; padding: 2px 8px; margin: 4px 0; color: var(--dim); font-style: italic;
  white-space: pre-wrap; word-break: break-word; }
.avatar { width: 24px; height: 24px; border-radius: 50%; background: var(--primary-strong); color: #fff;
  display: inline-flex; align-items: center; justify-content: center; font-size: 10px; font-weight: 600; flex: none; }
.badge { display: inline-block; border-radius: 8px; padding: 0 6px; font-size: 10px; font-weight: 600;
  background: var(--bg3); color: var(--dim); }
.badge.resolved { background: rgba(64,192,87,.2); color: var(--green); }
.badge.dev { background: rgba(21,170,191,.2); color: var(--primary); }
.menu { position: absolute; right: 0; top: 100%; z-index: 1; min-width: 120px; padding: 4px; }
.menu-item { display: block; width: 100%; text-align: left; background: none; border: 0; border-radius: 4px; padding: 5px 8px; }
.menu-item:hover:not(:disabled) { background: var(--bg3); }
.menu-item.danger { color: var(--red); }
.menu-divider { border-top: 1px solid var(--border); margin: 4px 0; padding-top: 4px; font-size: 11px; color: var(--dim); padding-left: 8px; }
.layer { position: fixed; }
.popover { position: fixed; z-index: ${Z.popovers}; display: flex; flex-direction: column; overflow: hidden; }
.popover-head { display: flex; align-items: center; gap: 6px; padding: 8px 10px; border-bottom: 1px solid var(--border); font-weight: 600; }
.popover-body { padding: 10px; overflow: auto; flex: 1; }
.popover-foot { display: flex; align-items: center; gap: 6px; padding: 8px 10px; border-top: 1px solid var(--border); }
.thread { padding: 8px 0; border-bottom: 1px solid var(--border); }
.thread:last-child { border-bottom: 0; }
.reply { margin: 6px 0 0 30px; }
.launcher { position: fixed; bottom: 20px; width: 48px; height: 48px; border-radius: 50%; z-index: ${Z.launcher};
  background: var(--bg); border: 2px solid var(--primary); display: flex; align-items: center; justify-content: center;
  box-shadow: 0 4px 14px rgba(0,0,0,.4); padding: 0; transition: right 150ms; }
.launcher.active { background: var(--primary); }
.launcher.active svg path { fill: #fff; }
.launcher .count { position: absolute; top: -4px; right: -4px; background: ${AMBER}; color: #1a1b1e;
  border-radius: 9px; min-width: 18px; height: 18px; font-size: 11px; font-weight: 700; padding: 0 4px;
  display: flex; align-items: center; justify-content: center; }
.launcher-menu { position: fixed; bottom: 78px; width: 280px; z-index: ${Z.launcher}; padding: 10px; }
.launcher-menu .action { display: flex; width: 100%; justify-content: space-between; align-items: center; margin-top: 6px; }
.switch { display: flex; align-items: center; justify-content: space-between; margin-top: 8px; cursor: pointer; }
.switch input { accent-color: var(--primary); }
.row > .switch { margin-top: 0; gap: 6px; }
.panel { position: fixed; top: 0; right: 0; bottom: 0; width: 360px; z-index: ${Z.popovers};
  background: var(--bg); border-left: 1px solid var(--border); display: flex; flex-direction: column; }
.panel-entry { padding: 8px 10px; border-bottom: 1px solid var(--border); cursor: pointer; }
.panel-entry:hover, .panel-entry.active { background: var(--bg2); }
.panel-group { padding: 8px 10px 4px; font-size: 11px; text-transform: uppercase; letter-spacing: .04em; color: var(--dim); }
.clamp2 { display: -webkit-box; -webkit-line-clamp: 2; -webkit-box-orient: vertical; overflow: hidden; white-space: pre-wrap; }
.empty { text-align: center; padding: 40px 20px; color: var(--dim); }
.empty .big { font-size: 32px; }
.marker { position: fixed; z-index: ${Z.markers}; min-width: 20px; height: 20px; border-radius: 10px; padding: 0 6px;
  background: ${AMBER}; color: #1a1b1e; font-size: 11px; font-weight: 700; border: 0;
  display: flex; align-items: center; justify-content: center; box-shadow: 0 2px 6px rgba(0,0,0,.35); }
.marker.resolved { background: #868e96; opacity: .5; }
.marker-preview { position: fixed; z-index: ${Z.markers}; width: 240px; padding: 8px; pointer-events: none; }
.outline-box { position: fixed; z-index: ${Z.highlights}; pointer-events: none; border: 2px solid ${AMBER}; border-radius: 3px; }
.outline-box.cyan { border-color: var(--primary); }
.tag-label { position: fixed; z-index: ${Z.highlights}; pointer-events: none; background: ${AMBER}; color: #1a1b1e;
  font: 600 10px/16px ui-monospace, monospace; padding: 0 4px; border-radius: 3px; }
.selection-btn { position: fixed; z-index: ${Z.popovers}; width: 28px; height: 28px; border-radius: 50%; border: 0;
  background: ${AMBER}; color: #1a1b1e; display: flex; align-items: center; justify-content: center; padding: 0;
  box-shadow: 0 2px 8px rgba(0,0,0,.4); }
.notifications { position: fixed; top: 12px; left: 50%; transform: translateX(-50%); width: min(560px, calc(100vw - 24px));
  z-index: ${Z.notifications}; display: flex; flex-direction: column; gap: 8px; }
.notification { display: flex; gap: 8px; padding: 10px 12px; border-left: 4px solid var(--blue); }
.notification.error { border-left-color: var(--red); }
.notification.success { border-left-color: var(--green); }
.notification .title { font-weight: 600; }
.notification.error .title { color: var(--red); }
.notification.success .title { color: var(--green); }
.notification.info .title { color: var(--blue); }
.change { margin: 0; padding: 6px 0; border-radius: 6px; background: var(--bg2); overflow: auto; max-height: 260px; }
.change-line { display: flex; white-space: pre-wrap; word-break: break-word; padding: 0 8px; }
.change-line .sign { width: 14px; flex: none; color: var(--dim); }
.change-line.del { background: rgba(250,82,82,.16); }
.change-line.add { background: rgba(64,192,87,.16); }
.tour { position: fixed; bottom: 88px; right: 20px; width: 380px; max-height: calc(100vh - 120px); z-index: ${Z.popovers};
  display: flex; flex-direction: column; }
.action-menu { position: fixed; width: 220px; padding: 4px; z-index: ${Z.popovers}; }
.submenu { position: fixed; width: 180px; padding: 4px; z-index: ${Z.popovers}; }
.drop-zone { position: fixed; z-index: ${Z.popovers}; background: rgba(0,0,0,.5); border: 2px solid rgba(255,255,255,.85);
  border-radius: 4px; display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 4px;
  color: #fff; text-align: center; padding: 6px; cursor: pointer; overflow: hidden; }
.drop-zone.dragging { background: rgba(21,170,191,.45); }
.drop-zone .remove { position: absolute; top: 4px; right: 4px; }
.spinner { width: 16px; height: 16px; border-radius: 50%; border: 2px solid rgba(255,255,255,.3); border-top-color: var(--primary);
  animation: tarvic-spin .8s linear infinite; display: inline-block; }
@keyframes tarvic-spin { to { transform: rotate(360deg); } }
`;
