// First, so that its mark tells when the bundle, fetched and parsed, starts to run.
import { bootMark } from './platform/bootTrace'
import { createApp } from 'vue'
import './styles/base.css'
import App from './App.vue'
import { hasBridge } from './platform/bridge'
import { window_ } from './platform/plugins'
import { installAutomationHandles } from './automation'
import { useTheme } from './shared/theme'

bootMark('script')
// Until the configuration answers, the page follows the system scheme.
useTheme().init(null)
createApp(App).mount('#app')
bootMark('mounted')
installAutomationHandles()
if (hasBridge()) {
  window_.show().catch((error: unknown) => console.warn('window show (main trigger) failed:', error))
}
