"""MQTT's figures that the command line needs without paho installed."""

MQTT_RATE = 5.0   # status messages per drive per second, by default
PASSWORD_ENV = "ZETMOTION_MQTT_PASSWORD"
