import { createApp } from 'vue'
import './styles/base.css'
import App from './App.vue'
import { hasBridge } from './platform/bridge'
import { window_ } from './platform/plugins'
import { prewarmSecureStore } from './platform/secureStore'
import { installAutomationHandles } from './automation'
import { useTheme } from './frame/theme'

prewarmSecureStore()
// Until the configuration answers, the page follows the system scheme.
useTheme().init(null)
createApp(App).mount('#app')
installAutomationHandles()
if (hasBridge()) {
  window_.show().catch((error: unknown) => console.warn('window show (main trigger) failed:', error))
}
