// What the desktop shell adds to every page before the page's own script runs: a non-blocking
// alert, links that leave the app through the address opener, Notification as desktop
// notifications, and drag regions. The window injects it; the test bridge host serves the same file
// so browser tests meet the same page.
(() => {
  if (window.__brindlex_shell) return;

  // The window's script message handler, or the bridge host of a browser test (?bridge=URL&token=T).
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brindlex;
  const query = new URLSearchParams(location.search);
  const host = query.get('bridge');
  const token = query.get('token') || '';
  const post = handler
    ? (cmd, args) => handler.postMessage({ cmd, args }).then((r) => JSON.parse(r))
    : host
      ? (cmd, args) =>
          fetch(host.replace(/\/+$/, '') + '/invoke', {
            method: 'POST',
            headers: { 'content-type': 'application/json', authorization: 'Bearer ' + token },
            body: JSON.stringify({ cmd, args }),
          }).then((r) => r.json())
      : null;
  const call = (op, args) =>
    post
      ? post('plugin:' + op, args).then((e) => {
          if (e.ok) return e.value;
          throw e.error;
        })
      : Promise.reject('the desktop shell is not available');
  const quietly = (op, args) => {
    call(op, args).catch(() => {});
  };
  Object.defineProperty(window, '__brindlex_shell', { value: Object.freeze({ call }) });

  // Alerts: the shell's message dialog opens and the page goes on at once.
  window.alert = function alert(message) {
    quietly('dialog|message', { message: arguments.length ? String(message) : '' });
  };

  // External links: target "_blank", or Ctrl/Shift held, on an address of these schemes.
  const OUTSIDE = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((el) => el instanceof Element && el.localName === 'a');
    if (!a || !a.getAttribute('href')) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(a.href);
    } catch {
      return;
    }
    if (!OUTSIDE.includes(url.protocol)) return;
    e.preventDefault();
    quietly('opener|open_url', { url: url.href });
  });

  // Desktop notifications. The permission starts "default"; a page asks before it notifies.
  let permission = 'default';
  class Notification {
    constructor(title, options) {
      const o = options || {};
      o.title = String(title);
      Object.freeze(o);
      quietly('notification|notify', o);
    }
    static get permission() {
      return permission;
    }
    static async requestPermission() {
      const answer = await call('notification|request_permission', {});
      permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : String(answer);
      return permission;
    }
  }
  Object.defineProperty(window, 'Notification', { value: Notification, writable: false, configurable: false });

  // The shell's own question dialogs (confirm, prompt) speak the language the page names on <html lang>.
  const language = handler && window.webkit.messageHandlers.brindlex_language;
  if (language) {
    let told = null;
    const tell = () => {
      const lang = document.documentElement ? document.documentElement.lang : '';
      if (lang === told) return;
      told = lang;
      language.postMessage(lang);
    };
    // The root element may not exist yet at document start; only its own attribute is watched.
    const watch = () => {
      if (!document.documentElement) return false;
      new MutationObserver(tell).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
      tell();
      return true;
    };
    if (!watch()) {
      const early = new MutationObserver(() => watch() && early.disconnect());
      early.observe(document, { childList: true });
    }
  }

  // Drag regions: a primary press on an element marked data-drag-region moves the window; a double
  // press toggles maximize. The page has no system title bar to do this for it.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-drag-region')) return;
    e.preventDefault();
    quietly(e.detail === 2 ? 'window|toggle_maximize' : 'window|start_dragging', {});
  });
})();
